/*  C:\out\survey.sas: ZORV NOLK output for SAS  
 *  Export from Set D:\data\study.set
 *  Tuesday, Jan 18, 2000, 03:05:09 PM
 */

OPTIONS COMPRESS='YES';
PROC FORMAT;
                    /* Source file: PERSONS */
   VALUE P1L (default=40) 
       1 ='Under 1 year'
;
DATA IN;
   LENGTH
   DEFAULT=3;
INFILE 'C:\out\survey.exp' LRECL=5 PAD;
   INPUT

                    /* Source file: PERSONS */
                    /*      Records: all */
                    @1 AGE 3.
                    @4 STATE $CHAR2.
;
LABEL
   AGE='Age'
   STATE='State of residence'
;
FORMAT
                    AGE P1L.
;
PROC CONTENTS;
