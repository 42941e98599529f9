/*
 * @DIR@/out/SURVEY.sas: ZORV NOLK output for SAS 
 * Export from Set @DIR@/set/LEDX.SET 
 * Wed Jan 02 02:03:55 1980
 */
/*
 * On output, fields will undergo the following translation:
 *       Original name         Translated name
 *       -------------         --------------
 *                 AGE                   AGE
 *                 SEX                   SEX
 *              INCOME                INCOME
 *                NOTE                  NOTE
 *              INC[1]                 INC_1
 *              INC[2]                 INC_2
 *              INC[3]                 INC_3
 *       LONGFIELDNAME         LONGFIELDNAME
 *       LONGFIELDNAME         LONGFIELDNAME
 *               blank               BLANK_1
 *               BLANK               BLANK_2
 *               Blank               BLANK_3
 *                 X_1                   X_1
 *                X[1]                   Xa1
 *                X[2]                   X_2
 *              REGION                REGION
 *                AGE2                  AGE2
 */
OPTIONS COMPRESS='YES';
/* Note: library source code located in @DIR@/out/SURVEYf.sas */
LIBNAME LIBRARY 'd:\directory';/* change d to the drive, and directory to
                                  the directory you want to save the permanent
                                  SAS database in.  It must be the same
                                  as where the format library will be saved */


DATA LIBRARY.???;/* change ??? to the name of the desired created SAS
                    database */
   LENGTH
   INCOME
   8
   DEFAULT=3;
INFILE '@DIR@/out/SURVEY.dat' LRECL=33 PAD END=EOF;
   INPUT
                    /* Source file: SURVEY */
                    @1 AGE 3.
                    @4 SEX $CHAR1.
                    @5 INCOME 6.
                    @11 NOTE $CHAR5.
                    @16 INC_1 2.
                    @18 INC_2 2.
                    @20 INC_3 2.
                    @22 LONGFIELDNAMEXY_1 $CHAR1.
                    @23 LONGFIELDNAMEXY_2 $CHAR1.
                    @24 BLANK_1 $CHAR1.
                    @25 BLANK_2 $CHAR1.
                    @26 BLANK_3 $CHAR1.
                    @27 X_1 $CHAR1.
                    @28 Xa1 $CHAR1.
                    @29 X_2 $CHAR1.
                    @30 REGION 1.
                    @31 AGE2 3.
;
LABEL
   AGE='Age in completed years'
   SEX='Sex'
   INCOME="Income ""gross""; it's */ X 'INJECTED'..." /*; /* and the rest of it * /*/
   NOTE='Note code'
   INC_1='Income of a month'
   INC_2='Income of a month'
   INC_3='Income of a month'
   LONGFIELDNAMEXY_1='Long name'
   LONGFIELDNAMEXY_2='Long name'
   BLANK_1='Blank one'
   BLANK_2='Blank two'
   BLANK_3='Blank three'
   X_1='X one'
   Xa1='X repeated'
   X_2='X repeated'
   REGION='Region'
   AGE2='Age of the partner'
;
FORMAT
                    AGE P1L.
                    SEX $P2L.
                    REGION P3L.
                    AGE2 P1L.
;
PROC CONTENTS DATA=IN;
