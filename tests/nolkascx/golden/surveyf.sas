/*  @DIR@/out/surveyf.sas: ZORV NOLK output for SAS  
 *  Export from Set @DIR@/SURVEY.SET
 *  Wednesday, Jan 2, 1980, 02:03:55 AM
 */

/* Note: DATA and INFILE statement for this library source code located in @DIR@/out/survey.sas*/
LIBNAME LIBRARY 'd:\directory';/* change d to the drive, and directory to
                                  the directory you want to save the format
                                  library in */
PROC FORMAT DDNAME=LIBRARY;
                    /* Source file: PERSON */
   VALUE P1L (default=40) 
       1 ='Male'
       2 ='Female, or "other" */ as stated by th...' /*e person*/
;
   VALUE P2L (default=40) 
       0 ='Under one year'
       99 ='99 years or more'
;
                    /* Source file: HOUSE */
   VALUE P3L (default=40) 
       1 ='North'
       2 ="O'Neil's ""big"" region, south"
;
   VALUE P4L (default=40) 
       0.00 ='No income'
       999999.99 ='Not stated'
;
