/*  @DIR@/out/survey.sas: ZORV NOLK output for SAS  
 *  Export from Set @DIR@/SURVEY.SET
 *  Wednesday, Jan 2, 1980, 02:03:55 AM
 */

OPTIONS COMPRESS='YES';
/* Note: library source code located in @DIR@/out/surveyf.sas*/
LIBNAME LIBRARY 'd:\directory';/* change d to the drive, and directory to
                                  the directory you want to save the permanent
                                  SAS database in.  It must be the same
                                  as where the format library will be saved */


DATA LIBRARY.???;/* change ??? to the name of the desired created SAS
                    database */
   LENGTH
   HHINC
   8
   DEFAULT=3;
INFILE '@DIR@/out/survey.exp' LRECL=18 PAD;
   INPUT

                    /* Source file: PERSON */
                    /*      Records:   HH:1 to 3 */
                    @1 HH 3.
                    @4 PN 2.
                    @6 SEX 1.
                    @7 AGE 3.

                    /* Source file: HOUSE */
                    /*      Records: all */
                    @10 REGION 1.
                    @11 HHINC 8.2
;
LABEL
   HH='Label of HH'
   PN='Label of PN'
   SEX='Label of SEX'
   AGE='Age of the person in completed years,...' /* at visi*/
   REGION='Label of REGION'
   HHINC='Monthly household income'
;
FORMAT
                    SEX P1L.
                    AGE P2L.
                    REGION P3L.
                    HHINC P4L.
;
PROC CONTENTS;
